// The support library the command modules import by name. (placeholder)
