flip
mirror
