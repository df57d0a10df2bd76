// lc module (placeholder)
