#ifndef PROJECT_TEST_PATH_H
#define PROJECT_TEST_PATH_H
/* Paths of the samples and of the built targets, looked up at run time so
   that compiled test code does not depend on where the tree lives. */
#ifdef __cplusplus
extern "C" {
#endif
const char* project_test_path(const char* name);
#ifdef __cplusplus
}
#endif
#endif
