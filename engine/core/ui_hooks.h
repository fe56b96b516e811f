// The user-interface hooks the engine exports for ZevLib. Every alert or
// question raised anywhere in the engine ends here: nothing is shown (the
// text goes to the debug log) and every question is answered yes.
#pragma once

#define VQ_HOOK_EXPORT __attribute__((visibility("default")))

// Catalog ids and formats take printf-style arguments.
VQ_HOOK_EXPORT void StopAlertZev(unsigned long catalogId, ...);
VQ_HOOK_EXPORT void StopAlertZev(char* format, ...);
VQ_HOOK_EXPORT void UserMessageZev(unsigned long catalogId, ...);
VQ_HOOK_EXPORT void UserMessageZev(char* format, ...);
// 1, the affirmative answer.
VQ_HOOK_EXPORT int AskUserZev(unsigned long catalogId, ...);
VQ_HOOK_EXPORT int AskUserZev(char* format, ...);
