// The feature plug-ins compiled into the program, registered by id with the mod layer before any
// mod manifest is read.
#pragma once

// Registers the thirteen built-in plug-ins in their fixed order; a second call changes nothing.
void psx_register_builtin_plugins();
