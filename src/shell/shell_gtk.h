// The GTK build names the shell by its old header; the shell is declared in shell/shell.h.
#pragma once

#include "shell/shell.h"
