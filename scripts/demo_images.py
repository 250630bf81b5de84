#!/usr/bin/python3
"""Draws the demo share's pictures (covers 1600 px wide, inline images 1200 px wide) as JPEG,
and two photos as a phone takes them (4032x3024, stored turned with EXIF orientation 6, camera
and GPS tags), for the page that shows what happens to an author's photos.

Without arguments it draws them all under demo/share, where the small pictures are committed; run
it by hand after changing one. The photos, 3 MB each, are not committed: `--photos DIR` draws
those missing under DIR (scripts/demo does so in its working copy). Needs Debian's python3-pil.
"""
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter

ROOT = Path(__file__).resolve().parent.parent / "demo" / "share"
MAX_BYTES = 150 * 1024
MAX_PHOTO_BYTES = 6 * 1024 * 1024


def gradient(size, top, bottom):
    width, height = size
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(height):
        t = y / max(1, height - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        draw.line([(0, y), (width, y)], fill=colour)
    return image


def coast(size, seed):
    """Sky, sun and a few rows of waves."""
    rnd = random.Random(seed)
    width, height = size
    image = gradient(size, (28, 60, 110), (236, 170, 120))
    draw = ImageDraw.Draw(image)
    sun_x, sun_y, r = width * 0.7, height * 0.42, height * 0.12
    draw.ellipse([sun_x - r, sun_y - r, sun_x + r, sun_y + r], fill=(255, 214, 150))
    horizon = int(height * 0.55)
    for row in range(14):
        y0 = horizon + row * (height - horizon) / 14
        shade = 40 + row * 6
        points = [(0, height)]
        for x in range(0, width + 40, 40):
            points.append((x, y0 + 8 * math.sin(x / (60 + row * 7) + rnd.random() * 6)))
        points.append((width, height))
        draw.polygon(points, fill=(20, shade, 90 + row * 5))
    return image.filter(ImageFilter.GaussianBlur(1.2))


def hills(size, seed):
    """Rolling hills under a pale sky, a river in the valley."""
    rnd = random.Random(seed)
    width, height = size
    image = gradient(size, (150, 190, 225), (240, 235, 215))
    draw = ImageDraw.Draw(image)
    for layer in range(5):
        base = height * (0.45 + layer * 0.11)
        colour = (60 + layer * 12, 110 + layer * 18, 60 + layer * 6)
        phase = rnd.random() * 6
        points = [(0, height)]
        for x in range(0, width + 20, 20):
            points.append((x, base + 40 * math.sin(x / (180 - layer * 20) + phase)))
        points.append((width, height))
        draw.polygon(points, fill=colour)
    draw.polygon([(width * 0.35, height), (width * 0.48, height * 0.7), (width * 0.52, height * 0.7),
                  (width * 0.75, height)], fill=(120, 160, 200))
    return image.filter(ImageFilter.GaussianBlur(1.5))


def cake(size, seed):
    """A round apple cake on a wooden table, seen from above."""
    rnd = random.Random(seed)
    width, height = size
    image = gradient(size, (120, 78, 48), (86, 52, 30))
    draw = ImageDraw.Draw(image)
    for x in range(0, width, 90):
        draw.line([(x, 0), (x + 30, height)], fill=(100, 64, 38), width=4)
    cx, cy, r = width / 2, height / 2, min(width, height) * 0.36
    draw.ellipse([cx - r - 20, cy - r - 20, cx + r + 20, cy + r + 20], fill=(235, 235, 230))
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(214, 160, 84))
    for ring in range(3):
        count = 8 + ring * 7
        radius = r * (0.25 + ring * 0.25)
        for i in range(count):
            a = 2 * math.pi * i / count + ring
            x, y = cx + radius * math.cos(a), cy + radius * math.sin(a)
            s = r * 0.09
            draw.pieslice([x - s, y - s, x + s, y + s], math.degrees(a) - 80,
                          math.degrees(a) + 80, fill=(242, 214, 140))
    for _ in range(220):
        x, y = cx + rnd.uniform(-r, r), cy + rnd.uniform(-r, r)
        if (x - cx) ** 2 + (y - cy) ** 2 < r * r:
            draw.point((x, y), fill=(150, 90, 40))
    return image.filter(ImageFilter.GaussianBlur(1.0))


def desk(size, seed):
    """A notebook, a cup and a pencil on a desk."""
    width, height = size
    image = gradient(size, (58, 64, 72), (32, 36, 42))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([width * 0.18, height * 0.2, width * 0.58, height * 0.85], 18,
                           fill=(245, 240, 225))
    for i in range(12):
        y = height * 0.27 + i * height * 0.045
        draw.line([(width * 0.22, y), (width * 0.54, y)], fill=(190, 200, 215), width=3)
    cx, cy, r = width * 0.74, height * 0.45, height * 0.14
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(200, 80, 60))
    draw.ellipse([cx - r * 0.75, cy - r * 0.75, cx + r * 0.75, cy + r * 0.75], fill=(70, 40, 25))
    draw.line([(width * 0.62, height * 0.78), (width * 0.9, height * 0.62)], fill=(240, 190, 60),
              width=14)
    return image.filter(ImageFilter.GaussianBlur(0.8))


def texture(size, seed, scales):
    """Grey noise with detail at each of scales (blur radii), the coarse ones strongest."""
    random.seed(seed)
    width, height = size
    result = Image.new("L", size, 128)
    for weight, radius in scales:
        small = (max(8, int(width / max(1, radius))), max(8, int(height / max(1, radius))))
        noise = Image.effect_noise(small, 60 + random.random() * 10)
        noise = noise.resize(size, Image.Resampling.BICUBIC)
        result = Image.blend(result, noise, weight)
    return result


def lake(size, seed):
    """A lake under a clouded sky, a wooded shore beyond it and reeds in front: the detail at
    every scale a photo has, and a little sensor grain."""
    rnd = random.Random(seed)
    width, height = size
    sky = gradient(size, (70, 120, 200), (190, 215, 235))
    clouds = texture(size, seed, [(0.6, 400), (0.3, 120)]).filter(ImageFilter.GaussianBlur(20))
    sky = Image.composite(Image.new("RGB", size, (245, 245, 250)), sky,
                          clouds.point(lambda v: max(0, min(255, (v - 130) * 6))))
    trees = texture(size, seed + 1, [(0.5, 60), (0.35, 16), (0.25, 4)])
    wood = Image.merge("RGB", [trees.point(lambda v: v // 4 + 10),
                               trees.point(lambda v: v // 2 + 30),
                               trees.point(lambda v: v // 5 + 15)])
    shore = Image.new("L", size, 0)
    draw = ImageDraw.Draw(shore)
    points = [(0, height)]
    for x in range(0, width + 16, 16):
        points.append((x, height * 0.42 + 60 * math.sin(x / 300 + rnd.random() * 0.3)
                       + rnd.uniform(-25, 25)))
    points.append((width, height))
    draw.polygon(points, fill=255)
    picture = Image.composite(wood, sky, shore)
    waves = texture(size, seed + 2, [(0.5, 80), (0.4, 10)])
    water = Image.merge("RGB", [waves.point(lambda v: v // 3 + 40),
                                waves.point(lambda v: v // 3 + 80),
                                waves.point(lambda v: v // 3 + 110)])
    water_mask = Image.new("L", size, 0)
    ImageDraw.Draw(water_mask).rectangle([0, height * 0.6, width, height], fill=255)
    picture = Image.composite(water, picture, water_mask)
    draw = ImageDraw.Draw(picture)
    for _ in range(900):
        x = rnd.uniform(0, width)
        top = height * rnd.uniform(0.72, 0.9)
        draw.line([(x, height), (x + rnd.uniform(-40, 40), top)],
                  fill=(150 + rnd.randint(0, 60), 140 + rnd.randint(0, 40), 60), width=4)
    grain = Image.effect_noise(size, 6).convert("RGB")
    return ImageChops.add(picture, grain, scale=1.0, offset=-128).filter(
        ImageFilter.GaussianBlur(0.6))


def phone_exif():
    exif = Image.Exif()
    exif[0x010F] = "Demo Phone Maker"  # Make
    exif[0x0110] = "Demo Phone 15"  # Model
    exif[0x0112] = 6  # Orientation: the stored pixels are to be turned 90 degrees clockwise
    exif[0x8825] = {1: "N", 2: (47.0, 34.0, 12.5), 3: "E", 4: (9.0, 22.0, 41.0)}  # GPS
    return exif.tobytes()


# Stored as a phone writes them: turned a quarter to the left, with the tag that turns them back.
PHOTOS = {
    "am-see/cover.jpg": (lake, (4032, 3024), 8),
    "am-see/img/ufer.jpg": (lake, (4032, 3024), 9),
}

PICTURES = {
    "reisen/cover.jpg": (coast, (1600, 900), 1),
    "reisen/img/hafen.jpg": (coast, (1200, 800), 2),
    "reisen/img/huegel.jpg": (hills, (1200, 800), 3),
    "rezepte/cover.jpg": (cake, (1600, 900), 4),
    "rezepte/img/apfelkuchen.jpg": (cake, (1200, 900), 5),
    "ueber-mich/cover.jpg": (desk, (1600, 900), 6),
    "ueber-mich/img/schreibtisch.jpg": (desk, (1200, 800), 7),
}


def draw_photos(root, missing_only):
    for name, (draw, size, seed) in PHOTOS.items():
        path = root / name
        if missing_only and path.exists():
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        stored = draw(size, seed).transpose(Image.Transpose.ROTATE_90)
        stored.save(path, "JPEG", quality=92, exif=phone_exif())
        bytes_written = path.stat().st_size
        print(f"{name}: {size[0]}x{size[1]} upright, orientation 6, GPS, {bytes_written} bytes")
        if bytes_written > MAX_PHOTO_BYTES:
            sys.exit(f"{name} is over {MAX_PHOTO_BYTES} bytes")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--photos":
        draw_photos(Path(sys.argv[2]), missing_only=True)
        return
    if len(sys.argv) != 1:
        sys.exit("usage: demo_images.py [--photos DIR]")
    for name, (draw, size, seed) in PICTURES.items():
        path = ROOT / name
        path.parent.mkdir(parents=True, exist_ok=True)
        draw(size, seed).save(path, "JPEG", quality=82, optimize=True, progressive=True)
        bytes_written = path.stat().st_size
        print(f"{name}: {size[0]}x{size[1]}, {bytes_written} bytes")
        if bytes_written > MAX_BYTES:
            sys.exit(f"{name} is over {MAX_BYTES} bytes")
    draw_photos(ROOT, missing_only=False)


if __name__ == "__main__":
    main()
