/*
 * Defines the logging category that messages about starting games go to.
 */
#include "shell/game/StartLog.h"

Q_LOGGING_CATEGORY(lcStart, "launcher.start")
