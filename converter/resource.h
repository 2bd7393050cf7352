// Resource identifiers of movrin.exe, shared by its resource script and its code.
#pragma once

// The banner: the title line and a notice line, each ended by a line feed.
#define IDS_BANNER 1
