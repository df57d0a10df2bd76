// type module (placeholder)
