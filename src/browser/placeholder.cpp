// Filled in by the browser subsystem.
