#include "KolmRackEditor.h"

// The meter frame the page shows, every 33 ms once the page has started.
void KolmRackEditor::sendRackFrame() {}
