// Counts the black pixels on screen where a window lies: what a screenshot of the root window shows
// there, whatever window is on top. Prints "black B of N"; with a file name, also writes that
// screenshot there as a PPM image.
// usage: screen_black WINDOW_ID [IMAGE.ppm] (the id decimal or 0x hex, as xdotool and xwininfo give it)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

// A pixel is black when each of its channels is at most this (of 255).
#define DARKEST 8

static unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long top = mask >> shift;
    return (unsigned)(value * 255 / top);
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: screen_black WINDOW_ID [IMAGE.ppm]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return 1;
    int width = attributes.width, height = attributes.height;
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (x + width > screen_width) width = screen_width - x;
    if (y + height > screen_height) height = screen_height - y;
    if (width <= 0 || height <= 0) {
        printf("black 0 of 0\n");
        return 0;
    }
    XImage* image = XGetImage(display, root, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image) return 1;
    FILE* out = argc == 3 ? fopen(argv[2], "wb") : NULL;
    if (out) fprintf(out, "P6\n%d %d\n255\n", width, height);
    long black = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            const unsigned char rgb[3] = {(unsigned char)channel(pixel, image->red_mask),
                                          (unsigned char)channel(pixel, image->green_mask),
                                          (unsigned char)channel(pixel, image->blue_mask)};
            if (out) fwrite(rgb, 1, 3, out);
            if (rgb[0] <= DARKEST && rgb[1] <= DARKEST && rgb[2] <= DARKEST) ++black;
        }
    }
    if (out) fclose(out);
    printf("black %ld of %ld\n", black, (long)width * height);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
