// Filled in by the vesmo subsystem.
