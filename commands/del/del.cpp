// del module (placeholder)
