// Shared test fixtures. (placeholder)
