// The answer to an output file that cannot take its text, for the programs
// that run the viewer's steps without its frame (unit tests, fuzz target,
// benchmark): the same fatal-failure report, naming this file.

#include <stdio.h>

#include "logs.h"

void output_write_failed()
{
	printf("output file error\n");
	fatal_failure(__LINE__, __FILE__);
}
