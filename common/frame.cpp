// frame (placeholder)
