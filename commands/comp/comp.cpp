// comp module (placeholder)
