// whereis module (placeholder)
