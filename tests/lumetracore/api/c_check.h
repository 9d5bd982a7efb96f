/* Shared by the plain C99 clients: a failure counter and its check macro,
 * which prints each failing check and counts it. */
#ifndef C_CHECK_H
#define C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                               \
    }                                                                           \
  } while (0)

#endif
