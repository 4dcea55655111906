#pragma once
// keyreg's title and version, as the window's caption and --version show them.

inline constexpr const char* kAppTitle = "VORNAK KX-LINK8 Tool";
inline constexpr const char* kAppVersion = "Ver.20200615";
