/* What calc --csv does to the text of a signal of percentof, and nothing
   else: each line of "E0,E1" read, both fields read with strtold, A = E0 *
   (E1 / 100) worked out in long double as the block does, and the line
   written again with A in 21 significant digits and an empty error column.
   Its output is byte for byte calc's on the same file; the benchmark times
   calc against it.

     percentof_text < SIGNAL.csv > RESULTS.csv */
#define __USE_MINGW_ANSI_STDIO 1 /* C99 long double formatting on Windows */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(void) {
  /* The block's setting: 64-bit precision, rounding to nearest, all
     exceptions masked, as calc evaluates by default. */
  const unsigned short control = 0x037F;
  char line[4096];
  char text[sizeof line + 64];
  static char out_buffer[1 << 20];
#if defined(_WIN32)
  _setmode(0, _O_BINARY); /* as calc reads; it writes text, CRLF on Windows */
#endif
  __asm__ volatile("fldcw %0" : : "m"(control));
  setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  if (fgets(line, sizeof line, stdin) == NULL) return 1;
  line[strcspn(line, "\r\n")] = '\0';
  printf("%s,A,error\n", line);
  while (fgets(line, sizeof line, stdin) != NULL) {
    const size_t length = strcspn(line, "\r\n");
    line[length] = '\0';
    char* end = NULL;
    const long double e0 = strtold(line, &end);
    if (*end != ',') return 1;
    const long double e1 = strtold(end + 1, &end);
    if (*end != '\0') return 1;
    const long double q = e1 / 100.0L;
    const long double a = e0 * q;
    /* Each line formatted into memory, then written: MinGW's printf hands
       the stream one character at a time, each through msvcrt's locking
       putc, which under Wine cost more than all the rest of the work. */
    int written;
    if (isnan(a)) {
      written = snprintf(text, sizeof text, "%s,%s,\n", line, signbit(a) ? "-nan" : "nan");
    } else {
      written = snprintf(text, sizeof text, "%s,%.21Lg,\n", line, a);
    }
    if (written < 0 || (size_t)written >= sizeof text || fputs(text, stdout) == EOF) return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
