#!/usr/bin/python3
"""Makes the client's sound "finished.wav", played when the queue has finished: two rising sine tones with a
soft attack and decay, 16-bit mono PCM, written with the standard library only.
Run from this folder: /usr/bin/python3 makesound.py
"""
import math
import struct
import wave

RATE = 22050


def tone(start_hz, end_hz, seconds, volume):
    count = int(RATE * seconds)
    samples = []
    phase = 0.0
    for i in range(count):
        t = i / count
        frequency = start_hz + (end_hz - start_hz) * t
        phase += 2 * math.pi * frequency / RATE
        # 10 ms attack, then an exponential decay to silence.
        envelope = min(1.0, i / (RATE * 0.01)) * math.exp(-4.0 * t) * (1.0 - t)
        samples.append(volume * envelope * math.sin(phase))
    return samples


def main():
    samples = tone(660, 880, 0.18, 0.5) + [0.0] * int(RATE * 0.03) + tone(880, 1320, 0.30, 0.5)
    with wave.open("finished.wav", "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))


if __name__ == "__main__":
    main()
