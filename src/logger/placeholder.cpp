// Filled in by the logger subsystem.
