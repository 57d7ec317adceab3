/* Forced into the windows build's Expat (scripts/build-windows-deps.sh compiles its sources
   with -include of this file): every parser reset reads Expat's debugging switches from the
   environment, and the C runtime's getenv searches the whole environment for each, so a
   reset cost more the more variables a host had. Expat's getenv becomes
   objstore_expat_getenv (ExpatEnvironment.cpp), which reads each switch once per process.
   stdlib.h comes first, so that its own declaration of getenv keeps its name; and with
   _CRT_RAND_S, as Expat itself asks for it before its own include, so that rand_s, from which
   Expat draws a hash salt, is declared. */
#ifndef OBJSTORE_EXPAT_ENVIRONMENT_H
#define OBJSTORE_EXPAT_ENVIRONMENT_H
#if defined(_WIN32) && !defined(_CRT_RAND_S)
#define _CRT_RAND_S
#endif
#include <stdlib.h>
#ifdef __cplusplus
extern "C" {
#endif
char *objstore_expat_getenv(const char *name);
#ifdef __cplusplus
}
#endif
#define getenv objstore_expat_getenv
#endif
