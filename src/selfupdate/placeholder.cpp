// Filled in by the selfupdate subsystem.
