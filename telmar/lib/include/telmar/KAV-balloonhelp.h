// KAV-balloonhelp: balloon help. No balloon window exists yet: the window mapper's questions
// about it answer that there is none.
#ifndef TELMAR_KAV_BALLOONHELP_H
#define TELMAR_KAV_BALLOONHELP_H

class WSCwindow;

// The balloon window and the window it belongs to: both null while there is no balloon.
void get_balloonhelp_info(WSCwindow** window, WSCwindow** owner);
// Closes the shown balloon: there is none to close.
void balloonhelp_close();

#endif  // TELMAR_KAV_BALLOONHELP_H
