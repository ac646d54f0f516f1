/*
 * Gives pixel sources and sound handlers common interfaces. The video side is purely abstract,
 * while the sound side has defaults that pass a buffer from the fullest signature down to the
 * simplest, which does nothing. A derived class overrides the level whose arguments it needs.
 */
#pragma once
// Abstract bases the sensor connection and the app base derive from.

class ofBaseUpdates {
public:
    virtual ~ofBaseUpdates() = default;
    virtual void update() = 0;
};

template <class T> class ofBaseHasPixels_ {
public:
    virtual ~ofBaseHasPixels_() = default;
    virtual T* getPixels() = 0;
};

// A video source: pixels, a per-frame update, a new-frame test and close.
class ofBaseVideo : virtual public ofBaseHasPixels_<unsigned char>, public ofBaseUpdates {
public:
    ~ofBaseVideo() override = default;
    virtual bool isFrameNew() = 0;
    virtual void close() = 0;
};

class ofBaseSoundInput {
public:
    virtual ~ofBaseSoundInput() = default;
    virtual void audioIn(float* input, int bufferSize, int nChannels, int deviceID,
                         long unsigned long tickCount) {
        (void)deviceID;
        (void)tickCount;
        // A virtual call, so an override of the three-argument form or of audioReceived still gets
        // the buffer, without the device and tick count.
        audioIn(input, bufferSize, nChannels);
    }
    virtual void audioIn(float* input, int bufferSize, int nChannels) {
        audioReceived(input, bufferSize, nChannels);
    }
    virtual void audioReceived(float*, int, int) {}
};

class ofBaseSoundOutput {
public:
    virtual ~ofBaseSoundOutput() = default;
    virtual void audioOut(float* output, int bufferSize, int nChannels, int deviceID,
                          long unsigned long tickCount) {
        (void)deviceID;
        (void)tickCount;
        audioOut(output, bufferSize, nChannels);
    }
    virtual void audioOut(float* output, int bufferSize, int nChannels) {
        audioRequested(output, bufferSize, nChannels);
    }
    // Writes nothing, so output keeps whatever the caller left in it.
    virtual void audioRequested(float*, int, int) {}
};
