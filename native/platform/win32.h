// The Windows-only part of the platform's surface, for the Windows shell:
// UTF-8 <-> UTF-16 at the wide APIs (widen, narrow, narrow_lossy), the owner
// of a kernel HANDLE (UniqueHandle), and the text of a failed COM call
// (hresult_text). Everything else of the platform is reached through its
// OS-independent interfaces; the files of win32/ are the platform's own.
//
// Thread rules: those of each helper (pure functions; one owner per handle;
// hresult_text is thread-safe).
#pragma once

#include "native/platform/win32/handle.h"
#include "native/platform/win32/hresult_text.h"
#include "native/platform/win32/wide.h"
