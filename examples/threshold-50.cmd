threshold 8421504
