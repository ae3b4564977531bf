#pragma once

#include <QLoggingCategory>

// What the update engine did and why (requests with their HTTP status, curl errors, decisions,
// the cause of every failure), written to the run log (platform/RunLog.h). Filter with
// QT_LOGGING_RULES="launcher.update.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
