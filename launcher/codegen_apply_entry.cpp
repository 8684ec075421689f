// main's apply with this build's configuration, alone in its file: the host's tests put their own in
// its place while linking the rest of the setup host.
#include "launcher/codegen_front_door.h"

int psx_game_codegen_setup_apply(KeshLauncherCGameInfo* info) { return tessivane_codegen_host_apply(info, &kCodegenConfig); }
