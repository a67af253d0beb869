// The header test of HeaderTest.c, built as C++98.
#include "HeaderTest.c"
