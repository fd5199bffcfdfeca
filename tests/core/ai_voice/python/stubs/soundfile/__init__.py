from stub_record import record


def write(path, data, samplerate):
    record("soundfile.write", path=path, samples=len(data), samplerate=samplerate)
    with open(path, "wb") as out:
        out.write(b"RIFF-stub")
