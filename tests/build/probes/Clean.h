// Probe for the boundary check: Qt Core and the engine only.
#pragma once
#include "update/core/File.h"
#include <QtCore/QString>
