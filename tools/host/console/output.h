// One line at a time on stdout, from any thread, flushed at once so a
// script reading us sees each line as it happens.
#pragma once

#include <string>

void say(const std::string& line);
