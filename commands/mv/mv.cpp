// mv module (placeholder)
