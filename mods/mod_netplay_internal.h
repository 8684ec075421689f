// What the title profile's modules share: the title profile as it stands, without the selection
// the public accessor runs.
#pragma once

struct VIZOveNetplayProfile;

const VIZOveNetplayProfile* mod_netplay_title();
