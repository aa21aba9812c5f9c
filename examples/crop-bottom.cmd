detract 32
