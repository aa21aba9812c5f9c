gaussian 3 2
flip
gaussian 3 2
flip
