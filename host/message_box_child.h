// SDL's X11 message box runs in a child process it forks. A program that ends on a signal while the
// box is up would leave that child showing the box, orphaned and holding the program's output; so
// while a box is shown, a forked child is tied to the program and ends when the program ends.
#pragma once

// Brackets one message box (they nest). Any child forked in between is killed when the program ends.
void host_message_box_begin();
void host_message_box_end();
