/* LD_PRELOAD shim for serialize_check.sh: every document a test process hands libxml2 is also written to
 * $MORVEX_CAPTURE_DIR, whether it is parsed from memory or read through callbacks. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int counter;

static FILE* capture_file(void) {
  const char* dir = getenv("MORVEX_CAPTURE_DIR");
  if (!dir) return NULL;
  char path[4096];
  snprintf(path, sizeof path, "%s/%d-%d.xml", dir, (int)getpid(), __atomic_fetch_add(&counter, 1, __ATOMIC_SEQ_CST));
  return fopen(path, "wb");
}

xmlDocPtr xmlCtxtReadMemory(xmlParserCtxtPtr ctxt, const char* buffer, int size, const char* URL, const char* encoding,
                            int options) {
  static xmlDocPtr (*real)(xmlParserCtxtPtr, const char*, int, const char*, const char*, int);
  if (!real) real = dlsym(RTLD_NEXT, "xmlCtxtReadMemory");
  FILE* f = capture_file();
  if (f) {
    fwrite(buffer, 1, (size_t)size, f);
    fclose(f);
  }
  return real(ctxt, buffer, size, URL, encoding, options);
}

/* The parser may close its input after xmlCtxtReadIO has returned (a failed parse leaves it to the freeing
 * of the context), so the tee lives on the heap until that close. */
struct tee {
  xmlInputReadCallback read;
  xmlInputCloseCallback close;
  void* context;
  FILE* file;
};

static int tee_close(void* context) {
  struct tee* t = context;
  int result = t->close ? t->close(t->context) : 0;
  if (t->file) fclose(t->file);
  free(t);
  return result;
}

static int tee_read(void* context, char* buffer, int len) {
  struct tee* t = context;
  int n = t->read(t->context, buffer, len);
  if (n > 0 && t->file) fwrite(buffer, 1, (size_t)n, t->file);
  return n;
}

xmlDocPtr xmlCtxtReadIO(xmlParserCtxtPtr ctxt, xmlInputReadCallback ioread, xmlInputCloseCallback ioclose, void* ioctx,
                        const char* URL, const char* encoding, int options) {
  static xmlDocPtr (*real)(xmlParserCtxtPtr, xmlInputReadCallback, xmlInputCloseCallback, void*, const char*,
                           const char*, int);
  if (!real) real = dlsym(RTLD_NEXT, "xmlCtxtReadIO");
  struct tee* t = malloc(sizeof *t);
  if (!t) return real(ctxt, ioread, ioclose, ioctx, URL, encoding, options);
  t->read = ioread;
  t->close = ioclose;
  t->context = ioctx;
  t->file = capture_file();
  return real(ctxt, tee_read, tee_close, t, URL, encoding, options);
}
