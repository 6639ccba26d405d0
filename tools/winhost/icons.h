// What a loaded icon shows, checked against what each icon group is drawn as.
#pragma once

#include <windows.h>

void check_icon(HICON icon, int icon_id);
