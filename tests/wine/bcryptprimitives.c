/* Test prefixes only, never shipped: Go 1.24 and later import ProcessPrng
   from bcryptprimitives.dll at start, and Wine 8 has no such DLL. */
#include <windows.h>
#include <ntsecapi.h>

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T len) {
  while (len > 0) {
    /* RtlGenRandom takes a ULONG length. */
    ULONG n = len > 0x10000000 ? 0x10000000 : (ULONG)len;
    if (!RtlGenRandom(data, n)) return FALSE;
    data += n;
    len -= n;
  }
  return TRUE;
}
