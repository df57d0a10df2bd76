// grep module (placeholder)
