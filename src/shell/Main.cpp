#include "shell/VeskApplication.h"

START_JUCE_APPLICATION (VeskApplication)
