// The dialogue conventions every program shares, gathered in one include: the program table and
// start-up steps, the prompts and error lines, the file-saving dialogue, the drive reports.
#pragma once

#include "common/drive_report.h"
#include "common/program_help.h"
#include "common/program_start.h"
#include "common/program_table.h"
#include "common/prompts.h"
#include "common/save_dialogue.h"
