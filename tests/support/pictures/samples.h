#pragma once

#include <string>

// Pictures made on the spot for the tests and benchmarks of the picture pipeline, as the files
// they stand for would arrive from the share. Each marked picture's upright view is blue with a
// red top-left quadrant, so a wrong turn or mirror shows in one pixel.
namespace tavelin::pictures::samples {

// A phone's JPEG: stored turned as orientation (1-8) says, with the tag that turns it upright,
// and EXIF (camera, GPS position), XMP, IPTC and a comment beside it.
std::string PhoneJpeg(int orientation, int upright_width = 64, int upright_height = 48);
// A photo-like scene (sky, hills of fractal noise, sensor grain) as a phone writes it: JPEG at
// quality 92 with the metadata above, orientation 6.
std::string PhonePhoto(int upright_width, int upright_height);

// Marked, in the format its name gives. The transparent PNG is the mark with its bottom half
// fully transparent.
std::string TransparentPng(int width, int height);
std::string CmykJpeg(int width, int height);
std::string DisplayP3Jpeg(int width, int height);
std::string Png16(int width, int height);
std::string Webp(int width, int height);
std::string Avif(int width, int height);
// Empty when the image library here cannot write HEIC.
std::string Heic(int width, int height);
// Three frames: the mark, then all green, then all white.
std::string AnimatedGif(int width, int height);

// A PNG whose header claims 50,000x50,000 pixels, in a few dozen bytes.
std::string PngBomb();

}  // namespace tavelin::pictures::samples
