#pragma once
// The attached cameras as libfreenect lists them, in the order of their serials: how the
// sensor connection chooses among them, and how the recorder lists them. Needs no kit.
#include <string>
#include <vector>

#include <libfreenect.h>

// One attached camera: its USB serial and its position in libfreenect's enumeration.
struct KinectPair {
    std::string serial;
    int id = -1;
};

bool sortKinectPairs(const KinectPair& a, const KinectPair& b); // ascending by serial

// libfreenect's list of attached cameras, sorted by serial; equal serials keep its order.
std::vector<KinectPair> listKinectsBySerial(freenect_context* ctx);
