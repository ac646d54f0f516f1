#pragma once
// The browser view's token: made once, at random, and kept in a file only its owner can
// read, so that a page left open reconnects after the program restarts.
#include <string>

// $XDG_CONFIG_HOME/kinectFaces/serve-token ($HOME/.config when XDG_CONFIG_HOME is unset or
// not absolute); "" when neither gives a folder.
std::string defaultTokenPath();

// The token kept in path, or a new one of 32 random bytes in hex written there (mode 0600,
// its folder made with mode 0700 when missing). "" with the reason in error: the file cannot
// be made or read, holds no token, or others may read or write it.
std::string loadOrMakeToken(const std::string& path, std::string& error);
