// Probe for the boundary check: an unprefixed Qt Gui include.
#pragma once
#include <QImage>
