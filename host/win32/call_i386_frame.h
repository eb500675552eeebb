/* The register-convention thunk's call record and register patterns, shared
   by call_i386.S and call_win32.cpp so that the two cannot drift apart. */
#pragma once

#define CALL_EAX_IN 0
#define CALL_EDX_IN 4
#define CALL_EAX_OUT 8
#define CALL_EBX_OUT 12
#define CALL_ESI_OUT 16
#define CALL_EDI_OUT 20
#define CALL_EBP_OUT 24
#define CALL_ESP_BEFORE 28
#define CALL_ESP_AFTER 32
#define CALL_CW_BEFORE 36
#define CALL_CW_AFTER 38
#define CALL_SW_AFTER 40
#define CALL_TW_AFTER 42
#define CALL_FRAME 44
#define CALL_FAULTED 48

/* What the callee finds in the registers it must preserve, and in ECX. */
#define CANARY_EBX 0xB0B0B0B0
#define CANARY_ESI 0x5E5E5E5E
#define CANARY_EDI 0xD1D1D1D1
#define CANARY_EBP 0xBEBEBEBE
#define GARBAGE_ECX 0xC5C5C5C5
