/*
 * Numbers libfreenect's linked list in the order it arrives and sorts only afterwards, so serials
 * B, A come out as A with id 1, then B with id 0.
 */
#include "ofxKinectDeviceList.h"

#include <algorithm>

bool sortKinectPairs(const KinectPair& a, const KinectPair& b) {
    return a.serial < b.serial;
}

std::vector<KinectPair> listKinectsBySerial(freenect_context* ctx) {
    std::vector<KinectPair> listed;
    freenect_device_attributes* attributes = nullptr;
    const int count = freenect_list_device_attributes(ctx, &attributes);
    int i = 0;
    // A negative count, libfreenect's failure result, yields an empty list.
    for (freenect_device_attributes* a = attributes; a != nullptr && i < std::max(count, 0);
         a = a->next, ++i)
        listed.push_back({a->camera_serial ? a->camera_serial : "", i});
    freenect_free_device_attributes(attributes);
    // Equal serials keep libfreenect's order.
    std::stable_sort(listed.begin(), listed.end(), sortKinectPairs);
    return listed;
}
