#pragma once
// Everything an application of the kit includes.
#include "ofAppGLFWWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofBaseTypes.h"
#include "ofEvents.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofTexture.h"
#include "ofThread.h"
#include "ofTypes.h"
#include "ofUtils.h"
