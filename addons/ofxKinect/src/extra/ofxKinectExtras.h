#pragma once
// Holder of the audio-interface firmware images of model 1473 and Kinect for Windows sensors.
// We ship none (they are device data we have no right to distribute): the accessors return
// nullptr and 0, and the context then registers nothing so libfreenect loads its own
// firmware file when a boot-loader audio interface has to be brought up.

const unsigned char* getFWData1473();
unsigned int getFWSize1473();
const unsigned char* getFWDatak4w();
unsigned int getFWSizek4w();
