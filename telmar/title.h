// The device's title: "VESMORVIRTUALMIDIDEVICE:", then for each of the two names (the input
// side's, then the output side's) its byte length in two digits and the name. Each name counts
// with at most its first 32 bytes (the fields' length), so the two digits always hold. The
// device link publishes the title, and each change of it; GUI thread only.
#ifndef TELMAR_TITLE_H
#define TELMAR_TITLE_H

#include <string>

class WSCbase;

// The title now.
const std::string& device_title();
// Rewrites the title from the texts of `input_devname` and `output_devname`.
void _devnames_changed();
// The WSEV_VALUE_CH procedures of the two name fields.
void input_devname_changed(WSCbase*);
void output_devname_changed(WSCbase*);

// The title the device starts with, "VESMORVIRTUALMIDIDEVICE:06telmar06telmar".
void reset_title();

#endif  // TELMAR_TITLE_H
