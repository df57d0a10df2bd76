// copy module (placeholder)
