// dir module (placeholder)
