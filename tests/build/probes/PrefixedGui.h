// Probe for the boundary check: a prefixed Qt Gui include, found through Qt's root directory.
#pragma once
#include <QtGui/QImage>
