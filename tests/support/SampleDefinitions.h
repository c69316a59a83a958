// The small definition file that the loader's and the command line's tests share: a RAM
// entry with a formula, one decoded through text lists and a bitmask. Each test adds the
// lines only it needs.
#pragma once

#define ORLAVEX_SAMPLE_DEFINITIONS                       \
    "#baudrate,4800\n"                                   \
    "#list,gears,0,neutral\n"                            \
    "#list,gears,1,\"first gear\"\n"                     \
    "#list,lamps,1,0x01,\"lamp on\"\n"                   \
    "#list,lamps,2,0x02,\"lamp blinking\"\n"             \
    "rpm,1,0x0040,\"Engine speed\",1,\n"                 \
    "Speed,7,0x01,0x90,0x06,0x00,0x28,0xA0,0x33;\n"      \
    "gear,1,0x0041,Gear,2,\n"                            \
    "Gear,2,\"#scaling,list,1\",\"#list,gears\",\n"      \
    "Lamps,2,\"#scaling,bitmask,1\",\"#list,lamps\";\n"
